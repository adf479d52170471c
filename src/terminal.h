// Taking the terminal for the editor and giving it back: on a normal exit, on a fatal signal
// from outside, and around a suspension. Knows nothing of the buffer.
#pragma once

// Sets up the terminal library on standard input and output (raw keys, no echo, keypad codes,
// a short escape delay, bracketed paste where the terminal has it) after installing the
// signal handlers that give the terminal back.
// A terminal the library cannot drive ends the run inside the library, with its own message.
void take_terminal();
// Gives the terminal back as it was found.
void give_back_terminal();
// True when the terminal marks pasted text (bracketed paste is on while the editor runs).
bool terminal_marks_pastes();
// True once after the program was continued from a stop: the screen must be repainted.
bool terminal_resumed();
