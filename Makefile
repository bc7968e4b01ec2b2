# The two commands of the README: `make run` and `make test`.
.PHONY: run test deps build

deps:
	scripts/install-deps.sh

build: deps
	scripts/build.sh

run: build
	./build/src/lib/tracklume

test: deps
	scripts/test.sh
