// ExtractJob.cpp - not yet written.
