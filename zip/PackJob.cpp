// PackJob.cpp - not yet written.
