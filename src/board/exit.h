// The fatal exit: the exit codes of the program and the one routine that
// ends the process on a fatal path. At the bottom, below every folder whose
// routines may end the run.
#pragma once

/// Exit codes of the whole program.
enum ExitCode : int {
    exit_done = 0,      ///< the search ended, whatever its outcome
    exit_files = 1,     ///< puzzle or trace file cannot be opened, analysis failed
    exit_puzzle = 2,    ///< puzzle file refused, or the box-configuration table full
    exit_data = 3,      ///< a cell code out of range met by the box phase of a flood
    exit_options = 4,   ///< command line refused
    exit_memory = 5,    ///< a block, the node file or one of its nodes failed
};

/// Ends the process with its exit code. Output still buffered reaches the
/// console. Every fatal path ends here, after printing its message.
[[noreturn]] void exit_run(int code);

/// What `exit_run` throws instead of ending the process in a build for the
/// fuzz targets, which must survive every refusal.
struct RunExit {
    int code;
};
