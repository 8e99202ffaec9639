# The kit tests call the shipped libraries as their callers do.
target_link_libraries(test_kits PRIVATE RoVavOvovOdi ZOZevadevi kvx_kitcommon)
