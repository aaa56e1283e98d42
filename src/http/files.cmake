# target_sources(kiln_http PRIVATE ...) for file sending, sniffing and form decoding.
