// FolderDialog.cpp - not yet written.
