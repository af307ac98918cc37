"""A stand-in of the online service for tests: redirector, secure back end and lobby."""
