# mid uses low only privately; low uses nothing.
set(LIBRARIES low mid)
set(FOLDER_low low)
set(USES_low )
set(PRIVATE_USES_low )
set(FOLDER_mid mid)
set(USES_mid )
set(PRIVATE_USES_mid low)
