// The program's resources as data: the one source of each, from which the
// framework builds its windows and the Windows build its resource script.
#pragma once

#include "framework/Resource.h"

#include <span>

namespace resources {

std::span<const framework::DialogTemplate* const> DialogTemplates();
std::span<const framework::IconResource> Icons();
std::span<const framework::StringResource> Strings();
const framework::VersionResource& Version();

// All of them, as the framework takes them over.
const framework::ResourceModule& Module();

}  // namespace resources
