// Hostile input against running servers: placeholder replaced below.
#include <gtest/gtest.h>
