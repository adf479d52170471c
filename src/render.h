// Drawing the editor's state on the terminal, once a frame: the render puts the visible rows
// of the buffer, as the view lays them out, into the terminal library's standard screen, and
// refresh_screen sends the terminal what differs from what it shows (screen_update.h). Reads
// the editor; changes only its view's size (resize_view).
// SPDX-License-Identifier: MIT
#pragma once

#include "editor.h"
#include "view.h"

// Where the cursor stands on screen; always inside the window.
ScreenPos cursor_screen_pos(const Editor *editor);

// Draws every row of the window from the buffer and the view into the standard screen, and
// puts its cursor in place. Every row's cells are decided each time; a row that comes out as
// the render last wrote it, on a screen nothing else has written since the last frame went
// out, is not written again. After a new-line trace on the terminal, has the next update
// paint the whole screen again.
void render(const Editor *editor);

// Has the terminal library send each update of its current screen in one write; called once
// the screen is set up, before anything is shown on it.
void send_whole_updates();

// Renders the editor and brings the terminal up to date with the standard screen, as
// wrefresh does, in one write: the rows that changed by nib's own update (screen_update.h),
// where the terminal library's update is not needed; when only the first line moved, by one,
// by the terminal's own scroll first; then the cursor, when it is not where the update left
// it.
void refresh_screen(const Editor *editor);

// Gives the view the window's current size (view_resize): the first time, and after a resize.
void resize_view(Editor *editor);
