// The prepare-model and prepare-photo subcommands.

#include "ostrel/app/cli.hpp"

namespace ostrel::cli {

// Returns its error without using the arguments, as prepare_photo does, so neither command reads
// or writes a file.
app::Result<void> prepare_model(ModelArgs) {
    return std::unexpected(app::Error("the prepare-model subcommand is not available yet"));
}

app::Result<void> prepare_photo(PhotoArgs) {
    return std::unexpected(app::Error("the prepare-photo subcommand is not available yet"));
}

}  // namespace ostrel::cli
