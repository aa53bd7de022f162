// CompressCmd.cpp - not yet written.
