/*
 * Bundles the resource tables into one module, built on first call.
 */
#include "Resources.h"

const framework::ResourceModule& resources::Module()
{
    static const framework::ResourceModule module{DialogTemplates(), Icons(), Strings(), &Version()};
    return module;
}
