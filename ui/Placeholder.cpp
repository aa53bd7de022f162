// Placeholder.cpp - not yet written.
