// What vuqboard's read-only commands share: the board's folder entered, the head every JSON
// result starts with, and the whole result written at once to standard output, a reader
// that has gone away ending the program as it ends any writer in a pipeline (quietly, by
// SIGPIPE).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "operator/vuqboard.h"
#include "platform/host.h"

bool vqb_enter(const std::string& dir, std::string& board, std::string& error) {
    if (::chdir(dir.c_str()) != 0) {
        board = dir;
        error = dir + ": " + vqb_errno_text();
        return false;
    }
    char here[PATH_MAX];
    board = ::getcwd(here, sizeof here) ? here : dir;
    return true;
}

std::string vqb_enter_read_only(const std::string& dir, std::FILE* err) {
    platform_set_stop_note(kVqbReportStopNote);
    std::string board, error;
    if (vqb_enter(dir, board, error)) return board;
    std::fprintf(err, "vuqboard: %s\n", error.c_str());
    return "";
}

std::string vqb_json_head(const char* command, const std::string& board) {
    return "{\n  \"schema\": " + std::to_string(kVqbJsonSchema) +
           ",\n  \"command\": " + vqb_json_quote(command) +
           ",\n  \"board\": " + vqb_json_quote(board, VqbCharset::kUtf8);
}

std::string vqb_json_names(const std::vector<std::string>& names) {
    std::string o = "[";
    for (size_t i = 0; i < names.size(); ++i)
        o += (i ? ", " : "") + vqb_json_quote(names[i], VqbCharset::kUtf8);
    return o + "]";
}

std::string vqb_json_member(const char* name, const std::string& value) {
    return ",\n  \"" + std::string(name) + "\": " + value;
}

std::string vqb_json_text_or_null(const std::string& text) {
    return text.empty() ? "null" : vqb_json_quote(text, VqbCharset::kUtf8);
}

std::string vqb_change_json(const VqbChangeJson& c, const std::string& middle) {
    auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", c.seconds);
    return vqb_json_head(c.command, c.board) + vqb_json_member("result", vqb_json_quote(c.result)) +
           vqb_json_member("exit_status", std::to_string(c.status)) +
           vqb_json_member("error", vqb_json_text_or_null(c.error)) +
           vqb_json_member("history", vqb_json_text_or_null(c.history)) + middle +
           vqb_json_member("backup", vqb_json_text_or_null(c.backup)) +
           vqb_json_member("backup_reused", flag(c.backup_reused)) +
           vqb_json_member("backup_copied", flag(c.backup_copied)) +
           vqb_json_member("notes", vqb_json_names(c.notes)) +
           vqb_json_member("seconds", seconds) + "\n}\n";
}

int vqb_write_result(std::FILE* out, const std::string& text, std::FILE* err) {
    // Whatever the stream holds goes first; the text then by write(2), so that its errno is
    // the failure's own and nothing of it stays buffered for a second try at the exit.
    errno = 0;
    bool ok = std::fflush(out) == 0 && !std::ferror(out);
    const int fd = ::fileno(out);
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
        } else {
            at += static_cast<size_t>(n);
        }
    }
    if (ok) return kVqbExitOk;
    if (errno == EPIPE) {
        // The program ignores SIGPIPE (a refused write is reported, not a silent death);
        // here the silent death is what the reader asked for.
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe_signal, nullptr);
        std::raise(SIGPIPE);
    }
    std::fprintf(err,
                 "vuqboard: standard output: cannot be written (%s); the output is incomplete, "
                 "nothing of the board was changed\n",
                 errno ? std::strerror(errno) : "write error");
    std::clearerr(out);
    return kVqbExitFailed;
}
