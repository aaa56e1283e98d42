// Replaced as the role is built.
