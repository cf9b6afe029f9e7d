/*
 * Compiles the entry table's members for every includer to link against.
 */
#include "envfile/env_entries.h"

// Without this definition, the header's extern template can leave symbols unresolved.
template class BasicEnvEntries<EnvKeyHash>;
