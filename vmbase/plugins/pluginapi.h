// Everything a plug-in library compiles against.
#pragma once
#include "plugins/ipobaltineenv.h"
#include "plugins/pluginbuffer.h"
#include "plugins/pluginclass.h"
#include "plugins/pluginfactory.h"
#include "plugins/stacktools.h"
