// Micro-benchmarks of the string unit and the editor's costly paths: reading a file, splitting
// a text into lines, editing a long line, a new line at the end of a large buffer, a paste
// into a line, a redraw of every row, what a frame's render and compare cost, and the glyph
// cells of a screen.
// SPDX-License-Identifier: MIT
#include "dynstr.h"
#include "editor.h"
#include "gen_text.h"
#include "glyph_cells.h"
#include "keys.h"
#include "render.h"
#include "screen_fixture.h"
#include "screen_update.h"
#include "view.h"

#include <benchmark/benchmark.h>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t one_million = 1000000;
constexpr int64_t ten_million = 10 * one_million;
constexpr int64_t fifty_million = 50 * one_million;

std::string generated_text(uint64_t size, TextKind kind) {
    std::string text(size, '\0');
    TextGen gen = text_gen_new(size, kind);
    text_gen_fill(&gen, text.data(), text.size());
    return text;
}

// A generated file of `size` bytes in the temporary folder, written once per size.
std::string generated_file(uint64_t size) {
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/nib-micro-" +
                       std::to_string(getpid()) + "-" + std::to_string(size) + ".txt";
    if (access(path.c_str(), R_OK) != 0) {
        std::string text = generated_text(size, TextKind::lines);
        FILE *out = fopen(path.c_str(), "wb");
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
    }
    return path;
}

std::vector<std::string> files_to_remove;

long minor_faults() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Page faults since `before`, per iteration, as a counter of the benchmark.
void count_faults_since(benchmark::State &state, long before) {
    state.counters["faults"] = benchmark::Counter(static_cast<double>(minor_faults() - before),
                                                  benchmark::Counter::kAvgIterations);
}

DynStr str_of(const std::string &text) {
    DynStr s = str_with_capacity(static_cast<int32_t>(text.size()));
    str_push_bytes(&s, text.data(), static_cast<uint32_t>(text.size()));
    return s;
}

void release_table(DynStr *table, int32_t count) {
    for (int32_t i = 0; i < count; i++)
        str_dealloc(&table[i]);
    str_table_free(table);
}

void read_file(benchmark::State &state) {
    uint64_t size = static_cast<uint64_t>(state.range(0));
    std::string path = generated_file(size);
    files_to_remove.push_back(path);
    long faults = minor_faults();
    while (state.KeepRunning()) {
        DynStr text;
        str_read_file(fopen(path.c_str(), "re"), &text);
        benchmark::DoNotOptimize(text.storage);
        str_dealloc(&text);
    }
    count_faults_since(state, faults);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(read_file)->Arg(ten_million)->Unit(benchmark::kMillisecond);

// Splitting that keeps the text: every line is a fresh copy.
void split_lines(benchmark::State &state) {
    uint64_t size = static_cast<uint64_t>(state.range(0));
    DynStr text = str_of(generated_text(size, TextKind::lines));
    while (state.KeepRunning()) {
        int32_t count = 0;
        DynStr *lines = str_lines(&text, &count);
        benchmark::DoNotOptimize(lines);
        state.PauseTiming();
        release_table(lines, count);
        state.ResumeTiming();
    }
    str_dealloc(&text);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(split_lines)->Arg(ten_million)->Unit(benchmark::kMillisecond);

// Splitting a text that is consumed, as loading a file does.
void split_lines_consume(benchmark::State &state) {
    uint64_t size = static_cast<uint64_t>(state.range(0));
    std::string source = generated_text(size, TextKind::lines);
    long faults = minor_faults();
    while (state.KeepRunning()) {
        state.PauseTiming();
        DynStr text = str_of(source);
        state.ResumeTiming();
        int32_t count = 0;
        DynStr *lines = str_lines_consume(&text, &count);
        benchmark::DoNotOptimize(lines);
        state.PauseTiming();
        release_table(lines, count);
        state.ResumeTiming();
    }
    count_faults_since(state, faults);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(split_lines_consume)->Arg(ten_million)->Unit(benchmark::kMillisecond);

// Loading as the program does: read the file whole, then split it into the editor's lines.
void load_file(benchmark::State &state) {
    uint64_t size = static_cast<uint64_t>(state.range(0));
    std::string path = generated_file(size);
    while (state.KeepRunning()) {
        DynStr text;
        str_read_file(fopen(path.c_str(), "re"), &text);
        Editor editor = editor_from(text);
        benchmark::DoNotOptimize(editor.lines);
        state.PauseTiming();
        editor_release(&editor);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(load_file)->Arg(ten_million)->Unit(benchmark::kMillisecond);

// One byte in and out of the middle of a long line: a first insertion grows the storage, the
// rest move the tail.
void insert_remove_long_line(benchmark::State &state) {
    DynStr line = str_of(generated_text(static_cast<uint64_t>(state.range(0)), TextKind::one_line));
    int32_t middle = static_cast<int32_t>(line.length / 2);
    while (state.KeepRunning()) {
        str_insert(&line, middle, 'x');
        str_remove(&line, middle);
        benchmark::ClobberMemory();
    }
    str_dealloc(&line);
}
BENCHMARK(insert_remove_long_line)->Arg(1000)->Arg(fifty_million);

// Typing on the virtual line of a buffer of a million lines: the new line's trace lists the
// size of every line. The trace goes to /dev/null; the line is taken away again between runs.
void new_line_at_end(benchmark::State &state) {
    std::string text;
    for (int64_t i = 0; i < state.range(0); i++)
        text += "a line of text " + std::to_string(i) + "\n";
    FILE *null_stream = fopen("/dev/null", "w");
    set_trace_stream(null_stream, false);
    Editor editor = editor_from(str_of(text));
    while (state.KeepRunning()) {
        editor.cursor_row = static_cast<int32_t>(editor.line_count);
        editor.cursor_col = 0;
        addchar(&editor, 'x');
        state.PauseTiming();
        editor.line_count--;
        str_dealloc(&editor.lines[editor.line_count]);
        state.ResumeTiming();
    }
    editor_release(&editor);
    set_trace_stream(nullptr, false);
    fclose(null_stream);
}
BENCHMARK(new_line_at_end)->Arg(one_million)->Unit(benchmark::kMillisecond);

// A paste at the end of a one-line file on an 80x24 in-memory screen, rendered and drawn out
// once at the end: the bytes one key at a time, as a key loop that handles one key per turn
// does, or all at once as the key reader hands a paste over.
void paste_into_line(benchmark::State &state, bool at_once) {
    uint64_t size = static_cast<uint64_t>(state.range(0));
    std::string paste = generated_text(size, TextKind::lines);
    ScreenFixture screen = open_screen(24, 80);
    if (screen.screen == nullptr) {
        state.SkipWithError("no in-memory terminal");
        return;
    }
    FILE *null_stream = fopen("/dev/null", "w");
    set_trace_stream(null_stream, false);
    while (state.KeepRunning()) {
        state.PauseTiming();
        Editor editor = editor_from(str_from_chars("a one-line file\n"));
        resize_view(&editor);
        editor.insert_mode = true;
        handle_key(&editor, KEY_END);
        state.ResumeTiming();
        if (at_once) {
            handle_paste(&editor, paste.data(), static_cast<uint32_t>(paste.size()));
        } else {
            for (char c : paste) {
                addchar(&editor, c);
                view_follow_step(&editor.view, cursor_target(&editor));
            }
        }
        render(&editor);
        wrefresh(stdscr);
        state.PauseTiming();
        editor_release(&editor);
        state.ResumeTiming();
    }
    set_trace_stream(nullptr, false);
    fclose(null_stream);
    close_screen(&screen);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void paste_per_byte(benchmark::State &state) {
    paste_into_line(state, false);
}
BENCHMARK(paste_per_byte)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

void paste_at_once(benchmark::State &state) {
    paste_into_line(state, true);
}
BENCHMARK(paste_at_once)->Arg(64 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMillisecond);

// An editor of a generated text of 1 MB on an in-memory screen, in insert mode, its cursor on
// a line of 150 bytes or more and the screen shown once, with what nib writes to the terminal
// (standard output, where the report goes) sent to /dev/null until the bench ends.
// Under `locale` (C, or C.UTF-8 for the glyph cells' path), chosen before the screen starts,
// as nib chooses it; the text of ASCII lines, or of UTF-8 lines of glyphs from many scripts.
struct ScreenBench {
    ScreenFixture screen;
    Editor editor;
    int report;
    int null_fd;
};

bool open_screen_bench(benchmark::State &state, int rows, int cols, ScreenBench *bench,
                       const char *locale = "C", TextKind kind = TextKind::lines) {
    if (setlocale(LC_CTYPE, locale) == nullptr) {
        state.SkipWithError("no such locale");
        return false;
    }
    bench->screen = open_screen(rows, cols);
    if (bench->screen.screen == nullptr) {
        state.SkipWithError("no in-memory terminal");
        return false;
    }
    send_whole_updates();
    bench->editor = editor_from(str_of(generated_text(one_million, kind)));
    resize_view(&bench->editor);
    bench->editor.insert_mode = true;
    while (line_length(&bench->editor, bench->editor.cursor_row) < 150)
        handle_key(&bench->editor, KEY_DOWN);
    fflush(stdout);
    bench->report = dup(STDOUT_FILENO);
    bench->null_fd = open("/dev/null", O_WRONLY);
    dup2(bench->null_fd, STDOUT_FILENO);
    refresh_screen(&bench->editor);
    return true;
}

void close_screen_bench(ScreenBench *bench) {
    fflush(stdout);
    dup2(bench->report, STDOUT_FILENO);
    close(bench->report);
    close(bench->null_fd);
    editor_release(&bench->editor);
    close_screen(&bench->screen);
    setlocale(LC_CTYPE, "C");
}

// Keys that redraw every row of an 80x24 in-memory screen (Page Down and Up three at a time,
// of which the first after a turn scrolls by a line; End and Home in turn across a line of 150
// bytes or more, whose ends are a window apart), the terminal brought up to date after each:
// by nib's own update, as the editor does, or by the library's, as before. The caches stay
// warm, so these are the least the redraws cost; bench/editor_bench.cpp times the keys from
// outside.
void redraw(benchmark::State &state, std::vector<int> keys, bool by_library,
            const char *locale = "C", TextKind kind = TextKind::lines) {
    ScreenBench bench;
    if (!open_screen_bench(state, 24, 80, &bench, locale, kind))
        return;
    Editor *editor = &bench.editor;
    size_t next = 0;
    for (auto _ : state) {
        handle_key(editor, keys[next]);
        next = (next + 1) % keys.size();
        if (by_library) {
            render(editor);
            wnoutrefresh(stdscr);
            doupdate();
        } else {
            refresh_screen(editor);
        }
    }
    close_screen_bench(&bench);
}
const std::vector<int> page_keys = {KEY_NPAGE, KEY_NPAGE, KEY_NPAGE,
                                    KEY_PPAGE, KEY_PPAGE, KEY_PPAGE};
const std::vector<int> home_end_keys = {KEY_END, KEY_HOME};
BENCHMARK_CAPTURE(redraw, page_by_nib, page_keys, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, page_by_library, page_keys, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, home_end_by_nib, home_end_keys, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, home_end_by_library, home_end_keys, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, page_by_nib_utf8, page_keys, false, "C.UTF-8")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, home_end_by_nib_utf8, home_end_keys, false, "C.UTF-8")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, page_by_nib_glyphs, page_keys, false, "C.UTF-8", TextKind::utf8_lines)
    ->Unit(benchmark::kMicrosecond);
// Down and Up sixty lines each way: past the window's edge each scrolls it by a line.
const std::vector<int> line_keys = [] {
    std::vector<int> keys(60, KEY_DOWN);
    keys.insert(keys.end(), 60, KEY_UP);
    return keys;
}();
BENCHMARK_CAPTURE(redraw, lines_by_nib, line_keys, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(redraw, lines_by_nib_glyphs, line_keys, false, "C.UTF-8", TextKind::utf8_lines)
    ->Unit(benchmark::kMicrosecond);

// What every frame costs beyond its key, on screens of 80 x 24 and 200 x 60 where nothing
// changed, warm: the render alone (every row's cells decided and found as last written), the
// render and the compare after it (wnoutrefresh comparing what was written with the library's
// next screen, then nib's update finding no row to send), and both with every row written
// again, as when the screen was written over since the last frame.
enum class FrameWork { render, render_and_compare, every_row_written };

void frame(benchmark::State &state, FrameWork work, const char *locale = "C",
           TextKind kind = TextKind::lines) {
    ScreenBench bench;
    if (!open_screen_bench(state, static_cast<int>(state.range(0)),
                           static_cast<int>(state.range(1)), &bench, locale, kind))
        return;
    for (auto _ : state) {
        if (work == FrameWork::every_row_written)
            touchwin(stdscr);
        render(&bench.editor);
        if (work != FrameWork::render) {
            wnoutrefresh(stdscr);
            bool cursor_known = true;
            benchmark::DoNotOptimize(put_screen_update(&cursor_known));
        }
    }
    close_screen_bench(&bench);
}
BENCHMARK_CAPTURE(frame, render, FrameWork::render)->Args({24, 80})->Args({60, 200});
BENCHMARK_CAPTURE(frame, render_and_compare, FrameWork::render_and_compare)
    ->Args({24, 80})
    ->Args({60, 200});
BENCHMARK_CAPTURE(frame, render_and_compare_utf8, FrameWork::render_and_compare, "C.UTF-8")
    ->Args({24, 80});
BENCHMARK_CAPTURE(frame, render_and_compare_glyphs, FrameWork::render_and_compare, "C.UTF-8",
                  TextKind::utf8_lines)
    ->Args({24, 80});
BENCHMARK_CAPTURE(frame, every_row_written, FrameWork::every_row_written)
    ->Args({24, 80})
    ->Args({60, 200});

// The cells of a screen of 24 rows of 80 bytes each, as the renderer asks for them every
// frame, under C.UTF-8: ASCII text, and text that mixes Latin, Greek, Cyrillic, CJK and emoji.
void glyph_cells_screen(benchmark::State &state, const std::string &line, bool kept = false) {
    setlocale(LC_CTYPE, "C.UTF-8");
    // The widths as each frame asks the locale for them, or kept as the render keeps them.
    std::unique_ptr<GlyphWidths> widths = kept ? std::make_unique<GlyphWidths>() : nullptr;
    bool utf8 = locale_is_utf8();
    std::string text;
    while (text.size() < 24 * 80)
        text += line;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(text.data());
    std::vector<GlyphCell> cells(80);
    for (auto _ : state) {
        for (int64_t row = 0; row < 24; row++)
            line_glyph_cells(bytes, static_cast<int64_t>(text.size()), row * 80, 80, utf8,
                             cells.data(), widths.get());
        benchmark::DoNotOptimize(cells.data());
    }
    setlocale(LC_CTYPE, "C");
}
BENCHMARK_CAPTURE(glyph_cells_screen, ascii, std::string("The quick brown fox jumps. "))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(glyph_cells_screen, mixed,
                  std::string("caf\xc3\xa9 \xce\xb1\xce\xb2 \xd0\xb6\xd0\xb8 "
                              "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 "))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(glyph_cells_screen, mixed_widths_kept,
                  std::string("caf\xc3\xa9 \xce\xb1\xce\xb2 \xd0\xb6\xd0\xb8 "
                              "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 "),
                  true)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string &path : files_to_remove)
        unlink(path.c_str());
    return 0;
}
