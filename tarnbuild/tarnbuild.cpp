// tarnbuild: compiles a program, or a repository, on the compile service and
// downloads the built binary.
#include <cstdio>
#include <string>

#include "cli/options.hpp"
#include "cli/password.hpp"
#include "tarnbuild/compile_run.hpp"
#include "tarnlink/tarnlink.hpp"

int main(int argc, char** argv) {
    // Line by line, so standard output keeps its order with standard error.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    std::string userpass, passcode, username, prog, platform, output, url;
    bool debug = false;
    bool verbose = false;

    cli::OptionSet options;
    options.addText("userpass", &userpass, "", "user password");
    options.addText("pass", &passcode, "", "pass code");
    options.addText("user", &username, "", "user name");
    options.addText("prog", &prog, "mbed_blinky", "program name or Repo URL");
    options.addText("platform", &platform, "mbed-lpc1768", "platform");
    options.addText("o", &output, "", "save file name");
    options.addText("url", &url, "", "api url");
    options.addTruth("debug", &debug, false, "debug mode");
    options.addTruth("verbose", &verbose, false, "verbose mode");
    cli::parseOrExit(options, argc, argv);

    userpass = cli::setPassword(userpass, passcode);

    auto client = tarnlink::NewClient(username, userpass);
    client->SetDebug(debug);
    if (!url.empty()) client->SetUrl(url);

    tarnbuild::compileRun(*client, {platform, prog, output, verbose});
}
