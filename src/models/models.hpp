#pragma once
// Every record of the data model.
#include "models/config.hpp"
#include "models/enums.hpp"
#include "models/overlay.hpp"
#include "models/playlist.hpp"
#include "models/server_status.hpp"
#include "models/stored.hpp"
#include "models/validation.hpp"
#include "models/ws_message.hpp"
