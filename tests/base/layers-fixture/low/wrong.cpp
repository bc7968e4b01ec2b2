#include "high/top.hpp"
#include "low/ok.hpp"
