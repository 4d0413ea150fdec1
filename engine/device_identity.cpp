/*
 * Storage for the device identity strings, zeroed until filled.
 */
#include "engine/device_identity.h"

_device_identity device_identity = {};
