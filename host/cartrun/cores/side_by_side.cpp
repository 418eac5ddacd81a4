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

// Probes and runs one core; a libmgba run is also handed to `reference`.
void run_one(const Core &core, const std::string &image, RunOptions options, CoreResult &result,
             std::promise<Outcome> *reference) {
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
            options.timeout_seconds -= std::chrono::duration<double>(clock::now() - start).count();
            if (options.timeout_seconds <= 0) {
                fail(result, stopped_after(timeout) + " while probing", exit_no_report);
            } else {
                Outcome outcome = core.run(image, options);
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
    if (reference) {
        const std::string why = result.reason.empty() ? "it did not run" : result.reason;
        reference->set_exception(std::make_exception_ptr(std::runtime_error("the libmgba run failed: " + why)));
    }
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
        RunOptions own = &core == &mgba::core ? options : shared;
        std::promise<Outcome> *publish = &core == &mgba::core ? &reference : nullptr;
        try {
            threads.emplace_back(run_one, std::cref(core), std::cref(image), own, std::ref(results[i]), publish);
        } catch (const std::system_error &error) {
            // Only this core's row fails; the threads started run to their end.
            results[i].core = core.name;
            results[i].name = core.title;
            fail(results[i], "out of resources: cannot start a thread: " + error.code().message(), exit_bad_input);
            if (publish) {
                publish->set_exception(
                    std::make_exception_ptr(std::runtime_error("the libmgba run failed: " + results[i].reason)));
            }
        }
    }
    for (std::thread &thread : threads) thread.join();
    return results;
}

}  // namespace cartrun
