#include "service/util/json.hpp"

#include <nlohmann/json.hpp>
