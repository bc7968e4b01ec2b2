#pragma once
#include "low/ok.hpp"
