// Placeholder until the parser lands.
#include "cli/command.h"

namespace cli {

Command& Command::add(std::unique_ptr<Command> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

std::string Command::name() const { return use.substr(0, use.find(' ')); }

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

util::Status execute(Command&, const Args&, Streams, const std::string&) { return util::fail("not implemented yet"); }

}  // namespace cli
