// grid9: raster grid files, their griderators and analysis on top of them.
#pragma once

#include "grid9/export.h"
#include "grid9/errors.h"
#include "grid9/rows.h"
#include "grid9/geometry.h"
#include "grid9/header.h"
#include "grid9/iterator.h"
#include "grid9/grid.h"
#include "grid9/memfile.h"
#include "grid9/compressed.h"
#include "grid9/threads.h"
#include "grid9/gridfile.h"
#include "grid9/source.h"
#include "grid9/hood.h"
#include "grid9/filter.h"
#include "grid9/pile.h"
