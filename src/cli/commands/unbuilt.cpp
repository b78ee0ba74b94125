// Commands whose operation is not part of this build yet. Each entry stands alone so
// that the file that brings a command removes exactly its entry here. Every command
// is built now.

#include "cli/commands/commands.hpp"
