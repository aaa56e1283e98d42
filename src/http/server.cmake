# target_sources(kiln_http PRIVATE ...) for the listener, connections and path normalisation.
