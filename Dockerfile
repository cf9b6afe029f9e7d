# Container image for running wendrake as a CI pipeline step.
#
#   docker build -t wendrake .      (or: podman build)
#   docker buildx build --platform linux/amd64,linux/arm64 -t wendrake .
#   docker run --rm -v "$PWD:/drone/src" -e PLUGIN_PASSWORD=... -e PLUGIN_SKIP_BUILD=false wendrake
#
# scripts/image.sh makes the same image without a registry: the packages of
# packaging/runtime-packages.txt and packaging/image-extra-packages.txt on
# Debian 13, this stripped release build, the same settings below. CI
# builds this file with podman against base images made locally and runs
# the image smoke test (tests/image/) on both.
#
# For another architecture than the building machine's, the build stage
# runs on the building machine and cross-compiles (cmake/<triplet>.cmake,
# packaging/cross-packages.txt); only the runtime stage runs under
# emulation. docker buildx sets BUILDPLATFORM itself; podman 4 needs
# --build-arg BUILDPLATFORM=linux/amd64 (scripts/image.sh passes it), and
# without it builds that stage under emulation too.
#
# CI systems that run steps in containers mount the checked-out project and
# set the step's working directory themselves; /drone/src is only the
# default for a plain `docker run`.

# --- build stage: the build packages and a release build -------------------
# Debian 12, whose compilers the project builds with; the programs run on
# Debian 13.
ARG BUILDPLATFORM
ARG TARGETPLATFORM
FROM --platform=$BUILDPLATFORM debian:bookworm AS build
ARG TARGETARCH
COPY packaging/ /src/packaging/
COPY scripts/install-packages.sh /src/scripts/install-packages.sh
RUN lists=/src/packaging/build-packages.txt \
 && if [ -n "$TARGETARCH" ] && [ "$TARGETARCH" != "$(dpkg --print-architecture)" ]; then \
      lists="$lists /src/packaging/cross-packages.txt"; fi \
 && /src/scripts/install-packages.sh $lists \
 && apt-get clean && rm -rf /var/lib/apt/lists/*
COPY . /src
# The version text is the project's own (CMakeLists.txt); a build argument
# replaces it: docker build --build-arg WENDRAKE_VERSION=1.2.3
ARG WENDRAKE_VERSION=
RUN case "${TARGETARCH:-$(dpkg --print-architecture)}" in \
      "$(dpkg --print-architecture)") toolchain= ;; \
      arm64) toolchain=--toolchain=/src/cmake/aarch64-linux-gnu.cmake ;; \
      *) echo "no toolchain for $TARGETARCH" >&2; exit 1 ;; \
    esac \
 && cmake -S /src -B /src/build-image $toolchain -DCMAKE_BUILD_TYPE=Release -DWENDRAKE_TESTS=OFF \
      ${WENDRAKE_VERSION:+"-DWENDRAKE_VERSION=$WENDRAKE_VERSION"} \
 && cmake --build /src/build-image -j "$(nproc)" \
 && DESTDIR=/stage cmake --install /src/build-image --prefix /usr/local --strip \
 && rm -rf /stage/usr/local/share/man

# --- runtime stage: python3, setuptools, build, twine and the program -------
# Manuals and documents stay out as the base image's dpkg settings say; the
# rest is what apt and dpkg leave behind.
FROM --platform=$TARGETPLATFORM debian:trixie-slim
COPY packaging/runtime-packages.txt packaging/image-extra-packages.txt /tmp/packaging/
COPY scripts/install-packages.sh /tmp/install-packages.sh
RUN /tmp/install-packages.sh /tmp/packaging/runtime-packages.txt /tmp/packaging/image-extra-packages.txt \
 && apt-get clean \
 && rm -rf /var/lib/apt/lists/* /tmp/packaging /tmp/install-packages.sh \
      /var/cache/debconf/*-old /var/lib/dpkg/*-old /var/cache/ldconfig/aux-cache \
      /var/log/apt/* /var/log/dpkg.log
COPY --from=build /stage/usr/local/ /usr/local/
WORKDIR /drone/src
ENTRYPOINT ["/usr/local/bin/wendrake"]
