/* Defines only the _start symbol, which returns zero at once. */
int _start(void) { return 0; }
