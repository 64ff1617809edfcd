// The test build's executable: the shell with the hooks of the real-binary tests.
#include "shell/run.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"

int main(int argc, char** argv) {
    varnela::shell::set_process_args(argc, argv);
    return varnela::shell::run(varnela::shell::test_run_extras());
}
