// ExtractCmd.cpp - not yet written.
