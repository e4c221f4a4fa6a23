# Read by cpack before it packs the zip (CPACK_PROJECT_CONFIG_FILE).
# A zip entry's DOS date and time are in the packing machine's local time:
# packed in UTC, the same sources give the same zip in every time zone.
set(ENV{TZ} "UTC0")
