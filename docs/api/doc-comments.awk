# SPDX-License-Identifier: Apache-2.0
# Doxygen's input filter for the public headers: their plain comments are
# the reference.  A file's opening comment documents the file, a comment
# line before a declaration documents it, and a comment after a member on
# its line documents that member; comments already in Doxygen's form, and
# the licence line, pass as they are.
/SPDX-License-Identifier/ { print; next }
!opened { opened = 1; if (/^\/\/ /) print "/// @file" }
/^[ \t]*\/\/[^\/!]/ || /^[ \t]*\/\/$/ { sub(/\/\//, "///"); print; next }
/[;,{][ \t]+\/\/ / && !/\/\/\// { sub(/[ \t]+\/\/ /, " ///< "); print; next }
{ print }
