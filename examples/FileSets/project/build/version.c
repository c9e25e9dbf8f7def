/* Written by the build: left out of the backup. */
