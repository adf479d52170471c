// A small model of the editor's buffer for tests: lines as std::string, the cursor and the
// mode, and what each key does to them, written apart from the editor so the two can be
// compared key by key; the view's first row and column as the layout rule places them; and the
// editor made from the same text. The model knows nothing of the screen's cells.
// SPDX-License-Identifier: MIT
#pragma once

#include "editor.h"

#include <string>
#include <vector>

struct BufferModel {
    std::vector<std::string> lines;
    int row;
    int col;
    bool insert_mode;
    // What the new-line trace has written so far.
    std::string trace;
};

// The window's size and the view's offsets into the buffer: line `top` on the first row,
// column `left` just right of the gutter.
struct ModelView {
    int rows;
    int cols;
    int top;
    int left;
};

// The gutter's width for a buffer of `line_count` lines: the digits (at least 4) and a space.
int model_gutter(size_t line_count);
// The view after a key moved the cursor: a row at a time vertically; sideways, when the cursor
// is outside the text area, the first column that puts it on the middle column.
void model_follow(ModelView *view, const BufferModel *model);
// A resize to `rows` x `cols`. Only a change of size moves the view: the offsets stay, except
// that a window taller than the lines from `top` to the virtual line shows lines above
// instead of blank rows (as many as there are), then the view follows the cursor.
void model_resized(ModelView *view, const BufferModel *model, int rows, int cols);

// The buffer a text loads into: its non-empty newline-separated runs; cursor at (0, 0).
BufferModel model_from_text(const std::string &text);

// The editor that the program makes of a text: loaded, its view given the current screen's
// size, and rendered there. Release it with editor_release.
Editor load_editor(const std::string &text);

// Acts on one key as the editor does in a window of view->rows x view->cols (Page Up and Page
// Down move view->rows), the view moving as the layout moves it. KEY_RESIZE changes nothing
// here: model_resized is the resize. False when the key leaves the editor.
bool model_key(BufferModel *model, ModelView *view, int code);

// Bytes that arrive together, inserted one by one as typing them would in insert mode (every
// byte is text here, Escape and the backspace bytes too), the view following each.
void model_burst(BufferModel *model, ModelView *view, const std::string &bytes);

// The first difference between the model and the editor's buffer, cursor and mode, described
// for a person; empty when they agree.
std::string model_diff(const BufferModel *model, const Editor *editor);
// The same for the view's offsets.
std::string model_view_diff(const ModelView *view, const Editor *editor);
