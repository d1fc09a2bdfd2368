.PHONY: run test setup build clean

run:
	scripts/setup run
	scripts/run

test: setup
	scripts/test

setup:
	scripts/setup

build: setup
	scripts/build

clean:
	rm -rf build dist
