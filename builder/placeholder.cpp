// placeholder until the packager lands
