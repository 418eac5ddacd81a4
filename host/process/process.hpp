// Child processes, each part in its own file: running a program contained
// (run.hpp), ending its process group and strays (stop.hpp), the cleanup on
// a signal (cleanup.hpp), programs kept running in the background
// (background.hpp), temporary folders (temporary.hpp), PATH and the
// child's environment (environment.hpp).
#pragma once

#include "background.hpp"
#include "cleanup.hpp"
#include "environment.hpp"
#include "run.hpp"
#include "stop.hpp"
#include "temporary.hpp"
