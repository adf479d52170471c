// The buffer model: the keys' effects on a vector of lines and the view's offsets, kept as
// plain as possible so that it is easy to see they are right.
// SPDX-License-Identifier: MIT
#include "buffer_model.h"

#include "keys.h"
#include "render.h"
#include "screen_layout.h"

#include <curses.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

// The row one past the last line, where typing adds a line, counts as empty, so column 0 is the
// only place for the cursor there.
int length_of(const BufferModel *m, int row) {
    return row < static_cast<int>(m->lines.size()) ? static_cast<int>(m->lines[row].size()) : 0;
}

int line_total(const BufferModel *m) {
    return static_cast<int>(m->lines.size());
}

// One arrow step: vertical when possible, otherwise sideways with wrapping.
void step(BufferModel *m, int dx, int dy) {
    int target = m->row + dy;
    if (dy != 0 && target >= 0 && target <= line_total(m)) {
        m->row = target;
        // The shortened column is not remembered: from column 9 through a 3-byte line to a longer
        // one, the cursor stays at column 3.
        m->col = std::min(m->col, length_of(m, target));
        return;
    }
    // Up on row 0 and Down on the row past the last line also arrive here, with dx 0, and leave
    // the cursor where it is.
    int c = m->col + dx;
    if (c < 0) {
        if (m->row > 0) {
            m->row--;
            m->col = length_of(m, m->row);
        }
    } else if (c > length_of(m, m->row)) {
        if (m->row < line_total(m)) {
            m->row++;
            m->col = 0;
        }
    } else {
        m->col = c;
    }
}

void page(BufferModel *m, int rows) {
    // The row past the last line can be reached: with 10 lines, a page of 5 down from row 8 stops
    // at row 10.
    m->row = std::clamp(m->row + rows, 0, line_total(m));
    m->col = std::min(m->col, length_of(m, m->row));
}

void remove_under(BufferModel *m) {
    // At a line's end nothing goes, so lines are never joined, and a line emptied this way stays
    // in the buffer.
    if (m->row < line_total(m) && m->col < length_of(m, m->row))
        m->lines[m->row].erase(static_cast<size_t>(m->col), 1);
}

void insert(BufferModel *m, char c) {
    if (m->row == line_total(m)) {
        m->lines.emplace_back();
        // The sizes are listed after the new line is added but before its byte goes in, so the
        // last is 0: typing below "ab" gives sizes 2 and 0.
        m->trace += "buffer full\n";
        for (const std::string &line : m->lines)
            m->trace += "size: " + std::to_string(line.size()) + "\n";
        m->trace += "ok!";
    }
    m->lines[m->row].insert(static_cast<size_t>(m->col), 1, c);
    m->col++;
}

} // namespace

int model_gutter(size_t line_count) {
    return layout_gutter(line_count);
}

void model_follow(ModelView *view, const BufferModel *m) {
    int width = std::max(view->cols - model_gutter(m->lines.size()), 0);
    if (m->row < view->top || view->rows <= 0)
        view->top = m->row;
    else if (m->row - view->top >= view->rows)
        view->top = m->row - view->rows + 1;
    // With 80 columns and a gutter of 5 the width is 75: column 75 with left 0 moves left to 75 -
    // 37 = 38. A width of 0 makes left the cursor's column.
    if (m->col < view->left || m->col - view->left >= width)
        view->left = std::max(m->col - width / 2, 0);
}

void model_resized(ModelView *view, const BufferModel *m, int rows, int cols) {
    if (rows == view->rows && cols == view->cols)
        return;
    view->rows = rows;
    view->cols = cols;
    // With 100 lines, growing to 30 rows lowers a top of 80 to 71, which puts row 100 on the
    // bottom screen row. This comes before the follow, which may still move top to reach the
    // cursor.
    view->top = std::min(view->top, std::max(line_total(m) - rows + 1, 0));
    model_follow(view, m);
}

BufferModel model_from_text(const std::string &text) {
    BufferModel m{{}, 0, 0, false, ""};
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            // Only a run with bytes in it becomes a line: "a\n\nb" loads as two lines.
            line += c;
        } else if (!line.empty()) {
            m.lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        m.lines.push_back(line);
    return m;
}

Editor load_editor(const std::string &text) {
    Editor editor = editor_from(str_from_slice(text.data(), static_cast<int32_t>(text.size())));
    resize_view(&editor);
    render(&editor);
    return editor;
}

namespace {

// What a key does to the buffer, the cursor and the mode.
bool buffer_key(BufferModel *m, int code, int window_rows) {
    // Outside insert mode even the arrows do nothing, and only here can a key leave the editor: in
    // insert mode 'q' is text.
    if (!m->insert_mode) {
        if (code == 'i')
            m->insert_mode = true;
        return code != 'q';
    }
    // A window without rows still pages by one line.
    int page_rows = std::max(window_rows, 1);
    switch (code) {
    case 27:
        m->insert_mode = false;
        break;
    case KEY_DOWN:
        step(m, 0, +1);
        break;
    case KEY_UP:
        step(m, 0, -1);
        break;
    case KEY_LEFT:
        step(m, -1, 0);
        break;
    case KEY_RIGHT:
    case KEY_ENTER:
        step(m, +1, 0);
        break;
    case KEY_HOME:
        m->col = 0;
        break;
    case KEY_END:
        m->col = length_of(m, m->row);
        break;
    case key_ctrl_home:
        m->row = 0;
        m->col = 0;
        break;
    case key_ctrl_end:
        // The last real line, not the row past it; an empty buffer gives (0, 0).
        m->row = m->lines.empty() ? 0 : static_cast<int>(m->lines.size()) - 1;
        m->col = length_of(m, m->row);
        break;
    case KEY_PPAGE:
        page(m, -page_rows);
        break;
    case KEY_NPAGE:
        page(m, +page_rows);
        break;
    case KEY_DC:
        remove_under(m);
        break;
    case KEY_BACKSPACE:
    case 127:
    case 8:
        // At (0, 0) the step would stay put and the removal would then take the first byte. At
        // column 0 of a later row the step lands on the previous line's end, where nothing is
        // removed, so only the cursor moves.
        if (m->row != 0 || m->col != 0) {
            step(m, -1, 0);
            remove_under(m);
        }
        break;
    default:
        // Key codes above 255 with no case of their own change nothing.
        if (code >= 0 && code <= 255)
            insert(m, static_cast<char>(code));
        break;
    }
    return true;
}

} // namespace

bool model_key(BufferModel *m, ModelView *view, int code) {
    bool stays = buffer_key(m, code, view->rows);
    model_follow(view, m);
    return stays;
}

void model_burst(BufferModel *m, ModelView *view, const std::string &bytes) {
    for (char c : bytes) {
        insert(m, c);
        // Following only once at the end could give another left: with width 75, typing from
        // column 0 to 80 jumps at column 75 to left 38 and stays there, while a single follow at
        // 80 would give 43.
        model_follow(view, m);
    }
}

std::string model_diff(const BufferModel *m, const Editor *editor) {
    // Equal counts are settled first, since the loop indexes both sides by the model's count.
    if (m->lines.size() != editor->line_count)
        return "editor has " + std::to_string(editor->line_count) + " lines, model " +
               std::to_string(m->lines.size());
    for (size_t i = 0; i < m->lines.size(); i++) {
        const DynStr *line = &editor->lines[i];
        std::string_view text(line->storage, line->length);
        if (text != m->lines[i])
            return "line " + std::to_string(i) + " is \"" + std::string(text) + "\", model \"" +
                   m->lines[i] + "\"";
    }
    if (editor->cursor_row != m->row || editor->cursor_col != m->col)
        return "cursor (" + std::to_string(editor->cursor_row) + ", " +
               std::to_string(editor->cursor_col) + "), model (" + std::to_string(m->row) + ", " +
               std::to_string(m->col) + ")";
    if (editor->insert_mode != m->insert_mode)
        return std::string("editor is in ") + (editor->insert_mode ? "insert" : "normal") +
               " mode, model not";
    return {};
}

std::string model_view_diff(const ModelView *view, const Editor *editor) {
    if (editor->view.top == view->top && editor->view.left == view->left)
        return {};
    return "view at (" + std::to_string(editor->view.top) + ", " +
           std::to_string(editor->view.left) + "), model (" + std::to_string(view->top) + ", " +
           std::to_string(view->left) + ")";
}
