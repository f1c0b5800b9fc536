/*
 * Binds tarnrepo's options to the caller's CommandLine by address, so parsing fills it in place;
 * visibility and type default to private and prog.
 */
#include "tarnbuild/repo_command_line.hpp"

namespace tarnrepo {

void defineOptions(cli::OptionSet& options, CommandLine& values) {
    cli::defineServiceOptions(options, values.service);
    options.addText("name", &values.name, "", "Repo name");
    options.addText("description", &values.description, "", "Repo description");
    options.addText("visibility", &values.visibility, "private", "public, unlisted or private");
    options.addText("type", &values.repotype, "prog", "prog or lib");
}

}  // namespace tarnrepo
