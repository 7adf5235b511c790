// Tests only: a small board in a fresh directory, the tool run on it as a subprocess, and
// what an operator can look at afterwards (the transcript, the exit status, the records of
// a file through btrutil, CATASTRO.TXT).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "btrieve/testing.h"
#include "recmgr/recmgr.h"
#include "tool/board.h"
#include "tool/child.h"
#include "util/date.h"

// The fixed clock of every run, and its day.
constexpr const char* kE2eClock = "2026-12-22 12:00:00";
constexpr PackedDate kE2eToday = ((2026 - 1980) << 9) | (12 << 5) | 22;

// The packed date `age` days before the fixed today (negative: after it).
inline PackedDate e2e_days_ago(int age) {
    return date_from_day_number(static_cast<DayNumber>(date_day_number(kE2eToday) - age));
}

struct ToolRun {
    std::string out;  // the transcript
    int status;       // exit status; -1 when the tool did not exit by itself
    std::string err = {};  // standard error
};

using HistoryEntry = std::pair<uint32_t, std::string>;

class E2eBoard {
  public:
    E2eBoard() {
        char tmpl[] = "/tmp/vuq_board_XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        EXPECT_EQ(chdir(dir_.c_str()), 0);
        btv_test_reset();
        recmgr_install();
    }
    ~E2eBoard() {
        EXPECT_EQ(chdir("/"), 0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // The board's four files, empty, and VUQMHS.DAT copied from the template as an
    // operator does it (unless `clean_copy` is false).
    void create(bool clean_copy = true, bool history_duplicates = false) {
        board_create("PEVMSG.DAT", BoardFile::kMessages);
        board_create("PEVMHSM.DAT", BoardFile::kMessages);
        board_create("PEVMHS.DAT", BoardFile::kHistory, history_duplicates);
        board_create("PEVMHS.VIR", BoardFile::kHistory, history_duplicates);
        if (clean_copy) std::filesystem::copy_file("PEVMHS.VIR", "VUQMHS.DAT");
    }

    void add_messages(const char* file, const std::vector<BoardMessage>& messages) {
        BoardWriter out(file);
        for (const BoardMessage& m : messages) out.add(board_message_record(m));
    }
    void add_history(const std::vector<std::vector<uint8_t>>& entries, const char* file = "PEVMHS.DAT") {
        add_records(file, entries);
    }
    // Records of any bytes and length (up to 65,535), as given.
    void add_records(const char* file, const std::vector<std::vector<uint8_t>>& records) {
        BoardWriter out(file);
        for (const auto& r : records) out.add(r);
    }

    // Runs the tool with `args` (words apart by blanks; and `env` settings, NAME=value apart
    // by blanks), at most `seconds` seconds.
    ToolRun run(const std::string& args, const std::string& env = "", int seconds = 60) const {
        ChildSpec spec;
        spec.args = {VUQ_BINARY_DIR "/tool/vuqmhsfx"};
        for (const std::string& w : words(args)) spec.args.push_back(w);
        spec.env = {"VUQ_SCREEN=transcript", std::string("VUQ_CLOCK=") + kE2eClock};
        for (const std::string& setting : words(env)) spec.env.push_back(setting);
        spec.seconds = seconds;
        // A run that never ends (a walk that loops) is cut off by its output, well before
        // its timeout: closing the pipe ends it.
        spec.out_limit = kOutputLimit;
        const ChildRun r = child_run(spec);
        if (r.out.size() >= kOutputLimit) return ToolRun{r.out.substr(0, 2000) + "...", -1, r.err};
        return ToolRun{r.out, r.status, r.err};
    }

    // The records of `file` in key-0 order (or physical order), through btrutil save.
    std::vector<std::string> records(const char* file, bool physical = false) const {
        ChildSpec save;
        save.args = {VUQ_BINARY_DIR "/operator/btrutil", "save", file, "saved.seq"};
        if (physical) save.args.push_back("--physical");
        save.out = ChildOut::kFile;
        save.out_file = "/dev/null";
        const ChildRun saved = child_run(save);
        EXPECT_EQ(saved.status, 0) << "btrutil save " << file << ": " << saved.err;
        const std::string seq = read("saved.seq");
        std::filesystem::remove("saved.seq");
        std::vector<std::string> out;
        size_t at = 0;
        while (at < seq.size() && seq[at] != '\x1A') {
            const size_t comma = seq.find(',', at);
            if (comma == std::string::npos) break;
            const size_t n = std::stoul(seq.substr(at, comma - at));
            out.push_back(seq.substr(comma + 1, n));
            at = comma + 1 + n + 2;  // the record and its CR LF
        }
        return out;
    }

    std::string log() const { return read("CATASTRO.TXT"); }
    bool exists(const char* file) const { return std::filesystem::exists(file); }
    void remove(const char* file) const { std::filesystem::remove(file); }

    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    static constexpr size_t kOutputLimit = 256 * 1024;

    // `text`'s words, apart by blanks.
    static std::vector<std::string> words(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    }

    std::string dir_;
};

// A message of `name`, `age` days old, with the given flags and text.
inline BoardMessage e2e_message(uint32_t number, const std::string& name, int age, uint16_t flags = 0,
                                const std::string& text = "hello") {
    BoardMessage m;
    m.number = number;
    m.name = name;
    m.date = e2e_days_ago(age);
    m.time = static_cast<uint16_t>(number);  // keeps records of one day in number order
    m.flags = flags;
    m.text = text;
    return m;
}

// A history entry whose every byte after the text is set, so a copy shows whether all
// 338 bytes were kept.
inline std::vector<uint8_t> e2e_entry(uint32_t number, const std::string& text) {
    std::vector<uint8_t> r = board_header_record(number, text);
    for (size_t i = kHeaderText + text.size() + 1; i < r.size(); ++i) r[i] = static_cast<uint8_t>(i * 7 + number);
    return r;
}

// The fatal report's transcript for `message` at the fixed clock.
inline std::string e2e_fatal(const std::string& message) {
    return "22-DEC-26 12:00:00\n" + message + "\n\n\nUnexpected exit, no recovery method supplied...\n";
}
