// tag7_fuzz: the batteries of hostile input at full size (./tag7 fuzz), or short (the test
// suite). Each battery's cases are spread over worker processes; the counts are summed.
//
//   tag7_fuzz [--battery NAME]... [--cases N] [--seed S] [--jobs J] [--short] [--case I] [-v]
//
// --case I runs case I alone, in this process, with its report printed in full: with the
// --seed of a failure it reproduces that case. Exit status: 0 when every case passed, 1 when
// one failed, 2 for a bad command line.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "battery.hpp"

using namespace tag7fuzz;

namespace {

// Turns the command line into run options, then runs each chosen battery in turn: a single case in
// this process, or all its cases spread over forked workers. Arguments and battery names are
// checked before the first case runs. A forked worker shares no memory with its parent, so its
// results come back only as the serialized tally it writes to its pipe once its cases are done.
// Each battery's merged tally becomes a table row with its reports, and is added to the total that
// decides the exit status.
int usage(const char* why) {
    std::fprintf(stderr, "tag7_fuzz: %s\n", why);
    std::fprintf(stderr,
                 "usage: tag7_fuzz [--battery NAME]... [--cases N] [--seed S] [--jobs J] "
                 "[--short] [--case I] [-v] [--list]\n");
    return 2;
}

// Base 0 lets strtoull take the base from the prefix: "0x10" gives 16 and "010" gives 8. The whole
// text must be a number, so "12k" and an empty argument are refused; out is overwritten even then.
bool parseNumber(const char* text, uint64_t& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 0);
    return end && *end == 0 && end != text;
}

// Runs the battery in `workers` child processes; each sends its tally back through a pipe.
Tally runWorkers(const Battery& b, RunOptions o, unsigned workers) {
    // The parent's record of one worker: fd is the read end of its pipe, open until the tally is
    // collected, and index names the worker in a report.
    struct Child {
        pid_t pid;
        int fd;
        unsigned index;
    };
    std::vector<Child> children;
    for (unsigned w = 0; w < workers; ++w) {
        int fds[2];
        if (pipe(fds) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        // Text still buffered at the fork would be copied into the child and printed a second time
        // by the child's own flush.
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            std::exit(1);
        }
        if (pid == 0) {
            close(fds[0]);
            // o is the child's own copy here. Batteries step through the indices by stride: with 4
            // workers, worker 1 takes cases 1, 5, 9 and so on.
            o.worker = w;
            o.workers = workers;
            Tally t;
            b.run(o, t);
            const std::string text = t.serialize();
            size_t at = 0;
            // A pipe may accept only part of the text in one write, so the rest is sent from where
            // the last one stopped.
            while (at < text.size()) {
                const ssize_t n = write(fds[1], text.data() + at, text.size() - at);
                if (n <= 0) break;
                at += size_t(n);
            }
            close(fds[1]);
            std::fflush(stdout);
            // _exit skips the exit handlers and static destructors inherited from the parent; it
            // doesn't flush stdio either, hence the flush before it.
            _exit(0);
        }
        // While the parent held this write end, its read loop would never see end of file. Closing
        // it before the next fork also keeps later children from inheriting it.
        close(fds[1]);
        children.push_back({pid, fds[0], w});
    }
    Tally total;
    for (const Child& c : children) {
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(c.fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        close(c.fd);
        int status = 0;
        // Reaped only after the pipe is drained: a child blocked on a full pipe could not exit,
        // and waiting first would deadlock.
        waitpid(c.pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
            // The worker died: its cases are lost, and that is a fault of the run.
            char what[160];
            std::snprintf(what, sizeof what,
                          "worker %u of %u died (%s %d); run its cases alone with --case",
                          c.index, workers, WIFSIGNALED(status) ? "signal" : "exit",
                          WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
            ++total.faults;
            total.reports.push_back(what);
            continue;
        }
        total.add(Tally::deserialize(text));
    }
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names;
    // hardware_concurrency may return 0 when the count is unknown; one job is used then.
    uint64_t cases = 0, seed = 1, jobs = std::max(1u, std::thread::hardware_concurrency());
    bool shortRun = false, verbose = false, single = false;
    uint64_t caseIndex = 0;
    RunOptions base;
    base.fwDir = TAG7_FW_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--battery" && hasValue) {
            names.push_back(argv[++i]);
        } else if (a == "--cases" && hasValue) {
            if (!parseNumber(argv[++i], cases) || cases == 0) return usage("bad --cases");
        } else if (a == "--seed" && hasValue) {
            if (!parseNumber(argv[++i], seed)) return usage("bad --seed");
        } else if (a == "--jobs" && hasValue) {
            if (!parseNumber(argv[++i], jobs) || jobs == 0 || jobs > 256) return usage("bad --jobs");
        } else if (a == "--case" && hasValue) {
            if (!parseNumber(argv[++i], caseIndex)) return usage("bad --case");
            single = true;
        } else if (a == "--fw-dir" && hasValue) {
            base.fwDir = argv[++i];
        } else if (a == "--short") {
            shortRun = true;
        } else if (a == "-v" || a == "--verbose") {
            verbose = true;
        } else if (a == "--list") {
            for (const Battery& b : batteries())
                std::printf("%-10s %s (short %llu, full %llu cases)\n", b.name, b.summary,
                            (unsigned long long)b.shortCases, (unsigned long long)b.fullCases);
            return 0;
        } else {
            return usage(("unknown argument " + a).c_str());
        }
    }
    // Chosen in the order of batteries(), not of the command line; a name given twice still runs
    // once.
    std::vector<const Battery*> chosen;
    for (const Battery& b : batteries())
        if (names.empty() || std::find(names.begin(), names.end(), b.name) != names.end())
            chosen.push_back(&b);
    for (const std::string& n : names) {
        bool known = false;
        for (const Battery& b : batteries()) known |= n == b.name;
        if (!known) return usage(("no battery " + n + " (--list)").c_str());
    }

    Tally all;
    std::printf("%-10s %10s %7s %7s %7s %7s %12s\n", "battery", "cases", "faults", "hangs",
                "stray", "checks", "cases/s");
    for (const Battery* b : chosen) {
        RunOptions o = base;
        o.seed = seed;
        o.full = !shortRun;
        o.verbose = verbose || single;
        // Zero means --cases was not given, which is why the parser refuses an explicit 0.
        o.cases = cases ? cases : shortRun ? b->shortCases : b->fullCases;
        const auto start = std::chrono::steady_clock::now();
        Tally t;
        if (single) {
            // Index caseIndex alone: the first index of this worker, one stride past the end.
            o.cases = caseIndex + 1;
            // For --case 5 this gives worker 5 of 6 with 6 cases: the stride starts at 5 and would
            // next reach 11, past the end.
            o.worker = unsigned(caseIndex);
            o.workers = unsigned(caseIndex + 1);
            b->run(o, t);
        } else {
            // No more workers than cases: 3 cases with 8 jobs start 3 processes.
            t = runWorkers(*b, o, unsigned(std::min<uint64_t>(jobs, o.cases)));
        }
        t.wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-10s %10llu %7llu %7llu %7llu %7llu %12.1f\n", b->name,
                    (unsigned long long)t.cases, (unsigned long long)t.faults,
                    (unsigned long long)t.hangs, (unsigned long long)t.strayWrites,
                    (unsigned long long)t.checks, t.cases / std::max(t.wallSeconds, 1e-9));
        for (const std::string& r : t.reports) std::printf("  %s: %s\n", b->name, r.c_str());
        // The test also keeps the unsigned subtraction below from wrapping.
        if (t.failures() > t.reports.size())
            std::printf("  %s: %llu more failures not shown\n", b->name,
                        (unsigned long long)(t.failures() - t.reports.size()));
        std::fflush(stdout);
        all.add(t);
    }
    std::printf("seed %llu: %llu cases, %llu failed\n", (unsigned long long)seed,
                (unsigned long long)all.cases, (unsigned long long)all.failures());
    return all.failures() ? 1 : 0;
}
