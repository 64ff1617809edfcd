/*
 * Hands over the process arguments, then returns run()'s result as exit code.
 */
#include "shell/run.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
    varnela::shell::set_process_args(argc, argv);
    return varnela::shell::run();
}
