// `project bom`: a project's bill of materials and its edits. The header
// its command files include; the group file lists the commands.
#pragma once

#include "cmd/project/project.h"
