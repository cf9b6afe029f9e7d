# Container image for running wendrake as a CI pipeline step.
#
#   docker build -t wendrake .
#   docker run --rm -v "$PWD:/drone/src" -e PLUGIN_PASSWORD=... -e PLUGIN_SKIP_BUILD=false wendrake
#
# CI systems that run steps in containers mount the checked-out project and
# set the step's working directory themselves; /drone/src is only the
# default for a plain `docker run`. The project's own CI does not build this
# image.

# --- build stage: the build packages and a release build -------------------
FROM debian:bookworm AS build
COPY packaging/ /src/packaging/
COPY scripts/install-packages.sh /src/scripts/install-packages.sh
RUN /src/scripts/install-packages.sh /src/packaging/build-packages.txt \
 && rm -rf /var/lib/apt/lists/*
COPY . /src
# docker build --build-arg WENDRAKE_VERSION=1.2.3 fixes the version text.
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
 && rm -rf /var/lib/apt/lists/* /tmp/runtime-packages.txt /tmp/install-packages.sh
COPY --from=build /stage/usr/local/ /usr/local/
WORKDIR /drone/src
ENTRYPOINT ["/usr/local/bin/wendrake"]
