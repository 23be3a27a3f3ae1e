# A test that stands in for a suite that could not be built: it fails and says why.
#   cmake -DMESSAGE=<text> -P fail_with_message.cmake
message(FATAL_ERROR "${MESSAGE}")
