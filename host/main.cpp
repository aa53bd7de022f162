// main.cpp - not yet written.
int main() { return 0; }
