// A small model of the editor's buffer for tests: lines as std::string, the cursor and the
// mode, and what each key does to them, written apart from the editor so the two can be
// compared key by key; and the editor made from the same text. The model knows nothing of
// the screen beyond the window's height.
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

// The buffer a text loads into: its non-empty newline-separated runs; cursor at (0, 0).
BufferModel model_from_text(const std::string &text);

// The editor that the program makes of a text: loaded, drawn on the current screen and with
// the screen cursor in place. Release it with editor_release.
Editor load_editor(const std::string &text);

// Acts on one key as the editor does, for a window of `window_rows` rows (Page Up and Page
// Down move that many). False when the key leaves the editor.
bool model_key(BufferModel *model, int code, int window_rows);

// The first difference between the model and the editor's buffer, cursor and mode, described
// for a person; empty when they agree.
std::string model_diff(const BufferModel *model, const Editor *editor);
