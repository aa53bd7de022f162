// Archive.cpp - not yet written.
