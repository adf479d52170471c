// Sending a redraw of many rows without the terminal library's update: the rows that changed,
// compared with the library's record of the terminal, put out in one pass. Knows nothing of
// the editor; what the rows hold is the view's business, and sending it the view's too.
// SPDX-License-Identifier: MIT
#pragma once

// Puts what differs between the library's next screen (as wnoutrefresh left it) and its record
// of what the terminal shows into standard output's stream, row by row, and brings that record
// in step, as the library's update would; the caller then places the cursor with an absolute
// move (where the output left it is not recorded) and sends the stream. False, with nothing put out
// or changed, where the library's update must do it: a changed cell other than printable ASCII,
// plain or in reverse video; a terminal description without the cursor address, clear to end of
// line, reverse video or the attributes' reset, or with a glitch in how it shows them; a terminal
// that would scroll when its bottom-right cell is written; a screen to clear, or a screen left.
bool put_changed_rows();
