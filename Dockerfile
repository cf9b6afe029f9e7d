# Container image for running wendrake as a CI pipeline step.
#
#   docker build -t wendrake .      (or: podman build)
#   docker run --rm -v "$PWD:/drone/src" -e PLUGIN_PASSWORD=... -e PLUGIN_SKIP_BUILD=false wendrake
#
# scripts/image.sh makes the same image without a registry: the packages of
# packaging/runtime-packages.txt on Debian 12, this stripped release build,
# the same settings below. CI builds this file with podman against base
# images made locally and runs the image smoke test (tests/image/) on both.
#
# CI systems that run steps in containers mount the checked-out project and
# set the step's working directory themselves; /drone/src is only the
# default for a plain `docker run`.

# --- build stage: the build packages and a release build -------------------
FROM debian:bookworm AS build
COPY packaging/ /src/packaging/
COPY scripts/install-packages.sh /src/scripts/install-packages.sh
RUN /src/scripts/install-packages.sh /src/packaging/build-packages.txt \
 && apt-get clean && rm -rf /var/lib/apt/lists/*
COPY . /src
# The version text is the project's own (CMakeLists.txt); a build argument
# replaces it: docker build --build-arg WENDRAKE_VERSION=1.2.3
ARG WENDRAKE_VERSION=
RUN cmake -S /src -B /src/build-image -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_TESTS=OFF \
      ${WENDRAKE_VERSION:+"-DWENDRAKE_VERSION=$WENDRAKE_VERSION"} \
 && cmake --build /src/build-image -j "$(nproc)" \
 && DESTDIR=/stage cmake --install /src/build-image --prefix /usr/local --strip

# --- runtime stage: python3, setuptools, twine and the program --------------
FROM debian:bookworm-slim
COPY packaging/runtime-packages.txt /tmp/runtime-packages.txt
COPY scripts/install-packages.sh /tmp/install-packages.sh
RUN /tmp/install-packages.sh /tmp/runtime-packages.txt \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/* /tmp/runtime-packages.txt /tmp/install-packages.sh
COPY --from=build /stage/usr/local/ /usr/local/
WORKDIR /drone/src
ENTRYPOINT ["/usr/local/bin/wendrake"]
