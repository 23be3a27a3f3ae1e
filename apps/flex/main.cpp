// flex: the self-consistent FLEX solution of the Hubbard model (and its
// pairing eigenvalues) from a TOML input file, written to HDF5. See the README
// for the input keys, the file layout and the exit statuses.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <unistd.h>

#include "apps/flex/config.hpp"
#include "apps/flex/h5file.hpp"
#include "apps/flex/run.hpp"

namespace {

// Written only by the handler, read by the progress callback: the number of
// the signal that asked the run to stop (0: none).
volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int signal) { stop_signal = signal; }

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    // A second signal ends the program at once (the default action): the
    // results file is whole at every moment, so nothing is lost but the
    // iterations since the last write.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// OpenMP's idle threads wait for the next parallel loop by spinning (GNU
// libgomp: some 300 000 polls) unless told otherwise. An iteration is a few
// dozen short loops, so on a machine shared with other work a spinning
// thread takes the core the working one needs: at 64 x 64 on the DLR, two
// threads took 17 to 24 s where one took 3.3 s (load average 8 on two
// cores), and 3.3 s with passive waiting. The runtime reads OMP_WAIT_POLICY
// once, when it is loaded, before main(): unless the environment already
// chooses, the program sets "passive" and starts itself again (the same
// process, arguments and environment otherwise). If that fails it goes on
// with the runtime's default.
void prefer_passive_waiting(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY") != nullptr) {
        return;
    }
    if (::setenv("OMP_WAIT_POLICY", "passive", 0) != 0) {
        return;
    }
    // the program's own path, so that the process keeps its name
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        ::execv(self, argv);
    }
    ::execv("/proc/self/exe", argv);
}

// The picture tool: installed beside the program's share folder, or in the
// source tree the program was built from.
std::string find_plot_tool(const char* argv0)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        self = fs::absolute(argv0, ec);
    }
    const fs::path candidates[] = {self.parent_path() / ".." / "share" / "numcore" / "plot_flex.py",
                                   fs::path(FLEX_SOURCE_TOOLS) / "plot_flex.py"};
    for (const auto& p : candidates) {
        if (fs::is_regular_file(p, ec)) {
            return fs::weakly_canonical(p, ec).string();
        }
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    prefer_passive_waiting(argv);
    const std::string version = "flex (numcore " FLEX_VERSION ")";
    CLI::App app{"flex: self-consistent FLEX for the Hubbard model on the square lattice, results in HDF5"};
    app.footer("Exit status: 0 done; 1 a file could not be written or the pictures failed; 2 bad input "
               "(nothing written); 3 not converged (last state kept in the file); 130/143 stopped by "
               "SIGINT/SIGTERM (state kept; go on with --restart).\n");
    std::string input;
    std::vector<std::string> overrides;
    std::string restart;
    bool quiet = false;
    app.add_option("input", input, "the TOML input file")->required();
    app.add_option("--set", overrides, "override one input key, e.g. --set model.U=3.5 (repeatable)")
        ->allow_extra_args(false)
        ->type_name("SECTION.KEY=VALUE");
    app.add_option("--restart", restart, "go on from the last state stored in this results file")->type_name("FILE");
    app.add_flag("--quiet", quiet, "no progress lines or summaries on standard error");
    app.set_version_flag("--version", version);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "flex: %s (see flex --help)\n", e.what());
        return flexapp::exit_bad_input;
    }

    flexapp::h5::silence_library_errors();
    flexapp::RunConfig config;
    try {
        config = flexapp::read_config(input, overrides);
    } catch (const flexapp::InputError& e) {
        std::fprintf(stderr, "flex: %s\n", e.what());
        return flexapp::exit_bad_input;
    }
    install_stop_handlers();
    flexapp::RunOptions options;
    options.quiet = quiet;
    if (!restart.empty()) {
        options.restart = restart;
    }
    options.stop_signal = &stop_signal;
    options.version = version;
    options.plot_tool = find_plot_tool(argv[0]);
    return flexapp::run(config, options);
}
