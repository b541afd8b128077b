// Interpreter of ground commands: one payload byte received as two upper-case hexadecimal
// characters ("D1" for 0xD1). Main loop only, called by the link in the RECEIVING state.
#pragma once

// data: the reception line from its eleventh character on; only data[0] and data[1] are read.
void function_that_does_something_with_data(unsigned char* data);
