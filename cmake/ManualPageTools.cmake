# The tools the manual pages are made with: help2man renders the pages of
# rig-report and rig-sim from their --help, gzip compresses every page as
# Debian keeps them. A build goes ahead without them (the programs and the
# tests do not need the pages), but an install or a Debian package without
# the pages would be silently incomplete: both stop, before anything is
# copied, with a message that names the missing tools. This file is included
# before any other install rule, so its check runs first.
find_program(RIG_HELP2MAN help2man)
find_program(RIG_GZIP gzip)

set(RIG_MAN_MISSING_TOOLS)
if(NOT RIG_HELP2MAN)
  list(APPEND RIG_MAN_MISSING_TOOLS "help2man (Debian package help2man)")
endif()
if(NOT RIG_GZIP)
  list(APPEND RIG_MAN_MISSING_TOOLS "gzip (Debian package gzip)")
endif()

if(RIG_MAN_MISSING_TOOLS)
  list(JOIN RIG_MAN_MISSING_TOOLS " and " RIG_MAN_MISSING_TEXT)
  set(RIG_MAN_MISSING_MESSAGE
      "${RIG_MAN_MISSING_TEXT} not found: the manual pages cannot be made, so neither the Debian package nor an "
      "install can be. Install the missing tools and configure again.")
  string(JOIN "" RIG_MAN_MISSING_MESSAGE ${RIG_MAN_MISSING_MESSAGE})
  message(WARNING "${RIG_MAN_MISSING_MESSAGE}")
  install(CODE "message(FATAL_ERROR \"${RIG_MAN_MISSING_MESSAGE}\")")
endif()
