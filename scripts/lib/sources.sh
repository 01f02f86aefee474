# The C++ sources of the tree, as paths from its top directory, sorted:
# found from the tree itself, so that a checkout and an exported tree (no
# .git, or no git installed) give the same list. Build trees (a directory
# holding a CMakeCache.txt, whatever its name) and .git are left out.
# Usage: . scripts/lib/sources.sh; cxx_sources TOP
cxx_sources() {
    (cd "$1" && find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' ';' \) -prune \
        -o -type f \( -name '*.cpp' -o -name '*.h' \) -print) | sed 's|^\./||' | LC_ALL=C sort
}
