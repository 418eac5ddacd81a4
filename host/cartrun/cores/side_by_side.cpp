#include "side_by_side.hpp"

#include "input/files.hpp"
#include "mgba.hpp"
#include "process.hpp"

#include <chrono>
#include <future>
#include <new>
#include <system_error>
#include <thread>

namespace cartrun {

namespace {

using clock = std::chrono::steady_clock;

void fail(CoreResult &result, const std::string &reason, int exit_code) {
    result.state = CoreResult::State::failed;
    result.reason = reason;
    result.verdict = Verdict{};
    result.verdict.exit_code = exit_code;
    result.verdict.text = reason;
}

// A row for a core that could not be run for want of memory: said in
// words that need none (they fit in the string itself).
void fail_without_memory(CoreResult &result) noexcept {
    result.state = CoreResult::State::failed;
    result.reason = "out of memory";
    result.verdict.exit_code = exit_bad_input;
    result.verdict.text = "out of memory";
}

// Tells the cores that wait for the libmgba run that there is none, once.
void no_reference(std::promise<Outcome> *&reference, const std::string &why) noexcept {
    if (!reference) return;
    try {
        reference->set_exception(std::make_exception_ptr(std::runtime_error("the libmgba run failed: " + why)));
    } catch (...) {
        reference->set_exception(std::current_exception());
    }
    reference = nullptr;
}

// Probes and runs one core; a libmgba run is also handed to `reference`.
void run_core(const Core &core, const std::string &image, RunOptions options, CoreResult &result,
              std::promise<Outcome> *&reference) {
    const auto start = clock::now();
    const double timeout = options.timeout_seconds;
    result.core = core.name;
    result.name = core.title;
    try {
        Probe probe = core.probe(options);
        result.version = probe.version;
        if (!probe.installed) {
            result.state = CoreResult::State::not_installed;
            result.reason = probe.reason;
        } else if (!probe.usable) {
            fail(result, probe.reason, exit_no_report);
        } else {
            options.timeout_given = timeout;
            options.timeout_seconds -= std::chrono::duration<double>(clock::now() - start).count();
            if (options.timeout_seconds <= 0) {
                fail(result, stopped_after(timeout) + " while probing", exit_no_report);
            } else {
                Outcome outcome = run_on(core, image, options);
                if (reference) {
                    reference->set_value(outcome);
                    reference = nullptr;
                }
                result.state = CoreResult::State::ran;
                if (!outcome.version.empty()) result.version = outcome.version;
                result.verdict = judge(outcome);
                result.outcome = std::move(outcome);
            }
        }
    } catch (const BadInput &error) {
        fail(result, error.what(), exit_bad_input);
    } catch (const std::bad_alloc &) {
        fail(result, "out of memory", exit_bad_input);
    } catch (const process::OutOfResources &error) {
        fail(result, error.what(), exit_bad_input);
    } catch (const std::exception &error) {
        fail(result, error.what(), exit_no_report);
    }
}

// run_core, on a thread of its own: a failure to say a failure (memory ran
// out in a handler) still gives a row, and never ends the process.
void run_one(const Core &core, const std::string &image, const RunOptions &options, CoreResult &result,
             std::promise<Outcome> *reference) {
    try {
        run_core(core, image, options, result, reference);
    } catch (...) {
        fail_without_memory(result);
    }
    no_reference(reference, result.reason.empty() ? "it did not run" : result.reason);
}

}  // namespace

std::vector<CoreResult> run_side_by_side(const std::string &image, const RunOptions &options) {
    const std::vector<const Core *> &cores = all_cores();
    std::vector<CoreResult> results(cores.size());
    std::promise<Outcome> reference;
    std::shared_future<Outcome> reference_run = reference.get_future().share();
    RunOptions shared = options;
    shared.reference = [reference_run] { return reference_run.get(); };
    std::vector<std::thread> threads;
    threads.reserve(cores.size());
    for (size_t i = 0; i < cores.size(); ++i) {
        const Core &core = *cores[i];
        std::promise<Outcome> *publish = &core == &mgba::core ? &reference : nullptr;
        // Only this core's row fails when its thread cannot start; the
        // threads started run to their end.
        try {
            threads.emplace_back(run_one, std::cref(core), std::cref(image), &core == &mgba::core ? options : shared,
                                 std::ref(results[i]), publish);
        } catch (const std::system_error &error) {
            try {
                results[i].core = core.name;
                results[i].name = core.title;
                fail(results[i], "out of resources: cannot start a thread: " + error.code().message(), exit_bad_input);
            } catch (...) {
                fail_without_memory(results[i]);
            }
            no_reference(publish, results[i].reason);
        } catch (...) {
            fail_without_memory(results[i]);
            no_reference(publish, results[i].reason);
        }
    }
    for (std::thread &thread : threads) thread.join();
    return results;
}

}  // namespace cartrun
